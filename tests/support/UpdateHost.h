#pragma once
// A local HTTPS update host for the update checker's tests: a certificate made for the test, the
// host (tests/tools/update_host.py) on 127.0.0.1 with a port the system chooses, and the settings
// that point the checker at it and trust the certificate (the CA-file setting only tests set).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <filesystem>
#include <memory>
#include <string>

#include "Registry.h"
#include "TestTemp.h"

namespace updatetest {

namespace fs = std::filesystem;

inline const QString kProductGroup = QStringLiteral("HKEY_LOCAL_MACHINE/Software/Quorvan Data Recovery/Quorvan Lumicase/");
inline const QString kExeName = QStringLiteral("QuorvanSetup");

inline void SetProductValue(const QString& name, const QVariant& value)
{
    const auto settings = OpenSettingsFile();
    settings->setValue(kProductGroup + name, value);
    settings->sync();
}

inline void RemoveProductValue(const QString& name)
{
    const auto settings = OpenSettingsFile();
    settings->remove(kProductGroup + name);
    settings->sync();
}

// A self-signed certificate for 127.0.0.1 and its key, made with openssl; false on failure.
inline bool MakeCertificate(const fs::path& folder, const std::string& name)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   QString::fromStdString((folder / (name + "-key.pem")).string()), QStringLiteral("-out"),
                   QString::fromStdString((folder / (name + "-cert.pem")).string())});
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// An installer's bytes: `size` bytes of a fixed pattern.
inline QByteArray InstallerBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    return bytes;
}

class UpdateHost {
public:
    // Starts the host with certificate `certificate` ("trusted" or "other"); the checker trusts only
    // the "trusted" one.
    explicit UpdateHost(const std::string& certificate = "trusted") : m_scratch("update-host")
    {
        m_root = m_scratch.Path() / "www";
        fs::create_directories(m_root / "upgrade" / kExeName.toStdString());
        for (const char* name : {"trusted", "other"})
            if (!MakeCertificate(m_scratch.Path(), name))
                throw std::runtime_error("openssl could not make a certificate");
        m_process.setProgram(QStringLiteral(QUORVAN_PYTHON_EXE));
        m_process.setArguments({QStringLiteral(QUORVAN_UPDATE_HOST_SCRIPT),
                                QString::fromStdString((m_scratch.Path() / (certificate + "-cert.pem")).string()),
                                QString::fromStdString((m_scratch.Path() / (certificate + "-key.pem")).string()),
                                QString::fromStdString(m_root.string())});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(30000))
            throw std::runtime_error("the update host did not start");
        while (!m_process.canReadLine() && m_process.waitForReadyRead(30000)) {
        }
        m_nPort = m_process.readLine().trimmed().toInt();
        if (m_nPort <= 0)
            throw std::runtime_error("the update host gave no port");
        SetProductValue(QStringLiteral("UpdateUrl"), BaseUrl());
        SetProductValue(QStringLiteral("UpdateCaFile"),
                        QString::fromStdString((m_scratch.Path() / "trusted-cert.pem").string()));
        SetProductValue(QStringLiteral("ExeName"), kExeName);
        SetProductValue(QStringLiteral("Version"), QStringLiteral("8.0.0.0"));
    }
    ~UpdateHost()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    UpdateHost(const UpdateHost&) = delete;
    UpdateHost& operator=(const UpdateHost&) = delete;

    int Port() const { return m_nPort; }
    QString BaseUrl() const { return QStringLiteral("https://127.0.0.1:%1/upgrade/").arg(m_nPort); }
    static QString FilePath(const QString& extension) { return QStringLiteral("/upgrade/%1/%1%2").arg(kExeName, extension); }

    // Puts `bytes` at the host's path "/upgrade/<ExeName>/<ExeName><extension>".
    void Put(const QString& extension, const QByteArray& bytes) const
    {
        QFile file(QString::fromStdString(m_root.string()) + FilePath(extension));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The installer and its manifest ("<sha256> <size>").
    void PutInstaller(const QByteArray& bytes, const QByteArray& manifest = QByteArray()) const
    {
        Put(QStringLiteral(".exe"), bytes);
        Put(QStringLiteral(".sha256"), manifest.isNull() ? ManifestOf(bytes) : manifest);
    }
    static QByteArray ManifestOf(const QByteArray& bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + ' ' +
               QByteArray::number(bytes.size()) + '\n';
    }
    // How the host answers `path` (see update_host.py).
    void Route(const QString& path, const QJsonObject& how)
    {
        m_routes[path] = how;
        QFile file(QString::fromStdString((m_root / "_routes.json").string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(m_routes).toJson());
    }
    // The paths asked for so far.
    QStringList Requests() const
    {
        QFile file(QString::fromStdString((m_root / "_requests.log").string()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    const fs::path& Folder() const { return m_scratch.Path(); }

private:
    testsupport::ScratchDir m_scratch;
    fs::path m_root;
    QProcess m_process;
    int m_nPort = 0;
    QJsonObject m_routes;
};

} // namespace updatetest
