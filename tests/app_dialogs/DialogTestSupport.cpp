#include "DialogTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace dialogtest {

QByteArray RunTool(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

std::vector<std::pair<QString, int>> PstscanFolders(const fs::path& mailbox, bool advance)
{
    QStringList arguments{QStringLiteral("load"), QStringLiteral("--json")};
    if (advance)
        arguments << QStringLiteral("--advance");
    arguments << QString::fromStdString(mailbox.string());
    const QByteArray out = RunTool(QStringLiteral(QUORVAN_PSTSCAN_EXE), arguments);
    std::vector<std::pair<QString, int>> folders;
    for (const QJsonValue& f : QJsonDocument::fromJson(out).object().value(QStringLiteral("folders")).toArray())
        folders.emplace_back(f[QStringLiteral("name")].toString(), f[QStringLiteral("count")].toInt());
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::vector<std::pair<QString, int>> FrameFolders(const CMainFrame& frame)
{
    std::vector<std::pair<QString, int>> folders;
    for (size_t i = 0; i < frame.m_folderRecords.FolderCount(); ++i) {
        const auto& f = frame.m_folderRecords.FolderAt(i);
        folders.emplace_back(f.strName.q(), f.nItemCount);
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

fs::path Mkpst(const fs::path& folder, const std::string& name, const QStringList& options)
{
    const fs::path out = folder / name;
    if (!fs::exists(out)) {
        QStringList arguments{QStringLiteral("--out"), QString::fromStdString(out.string())};
        arguments << options;
        RunTool(QStringLiteral(QUORVAN_MKPST_EXE), arguments);
    }
    return out;
}

} // namespace dialogtest
