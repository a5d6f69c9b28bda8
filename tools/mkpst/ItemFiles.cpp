// mkpst: item files of the planned items.
#include "ItemFiles.h"

#include <QString>
#include <cstdio>
#include <filesystem>

#include "ItemBuilder.h"
#include "MsgWriter.h"

namespace mkpst {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxStemCharacters = 60;

bool WriteOne(const pstwriter::Message& message, const std::string& type, const std::string& path,
              const pstwriter::StoreOptions& options, std::string& error)
{
    if (type == "msg") {
        msgfile::MsgOptions msg;
        if (options.format == pstwriter::Format::Ansi) {
            msg.encoding = msgfile::MsgEncoding::Ansi;
            msg.codePage = options.ansiCodePage;
        }
        return msgfile::WriteMsg(message, path, msg, error);
    }
    if (type == "eml")
        return msgfile::WriteMime(message, path, msgfile::MimeCharset::Utf8, error);
    if (type == "eml-cp")
        return msgfile::WriteMime(message, path, msgfile::MimeCharset::ItemCodePage, error);
    if (type == "rtf")
        return msgfile::WriteRtf(message, path, error);
    return msgfile::WriteHtml(message, path, error);
}

std::string Extension(const std::string& type)
{
    return type == "eml-cp" ? ".cp.eml" : "." + type;
}

} // namespace

bool IsItemFileType(const std::string& type)
{
    return type == "msg" || type == "eml" || type == "eml-cp" || type == "rtf" || type == "html";
}

std::string ItemFileStem(size_t index, const std::u16string& subject)
{
    QString name = QString::fromStdU16String(subject).simplified();
    for (QChar& c : name)
        if (c.unicode() < 0x20 || QStringView(u"/\\:*?\"<>|").contains(c))
            c = u'_';
    name.truncate(static_cast<qsizetype>(kMaxStemCharacters));
    name = name.trimmed();
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("item");
    char number[16];
    std::snprintf(number, sizeof number, "%03zu ", index + 1);
    return number + name.toStdString();
}

int32_t SaveAsFormat(const std::string& type, const pstwriter::StoreOptions& options)
{
    if (type == "msg")
        return options.format == pstwriter::Format::Ansi ? 3 : 9;
    if (type == "eml")
        return 1031;
    if (type == "eml-cp")
        return 1024;
    return type == "rtf" ? 1 : 5;
}

bool WriteItemFiles(const MailboxPlan& plan, const std::string& dir, const std::vector<std::string>& types,
                    const pstwriter::StoreOptions& options, std::vector<std::string>& written, std::string& error)
{
    return WriteItemFilesWith(
        plan, dir, types,
        [&](const pstwriter::Message& message, const std::vector<std::pair<std::string, std::string>>& files,
            std::string& failure) {
            for (const auto& [type, path] : files)
                if (!WriteOne(message, type, path, options, failure))
                    return false;
            return true;
        },
        written, error);
}

bool WriteItemFilesWith(const MailboxPlan& plan, const std::string& dir, const std::vector<std::string>& types,
                        const ItemFileWriter& writer, std::vector<std::string>& written, std::string& error)
{
    for (const PlannedFolder& folder : plan.folders) {
        fs::path folderPath(dir);
        for (const std::u16string& part : folder.path) {
            QString name = QString::fromStdU16String(part).replace(u'/', u'_');
            if (name == u"." || name == u"..")
                name = QStringLiteral("_");
            folderPath /= name.toStdString();
        }
        std::error_code ec;
        fs::create_directories(folderPath, ec);
        if (ec) {
            error = "cannot make the folder " + folderPath.string() + ": " + ec.message();
            return false;
        }
        for (size_t i = 0; i < folder.items.size(); ++i) {
            const pstwriter::ItemDescription& item = folder.items[i].item;
            const pstwriter::Message message = pstwriter::BuildMessage(item);
            const std::string stem = ItemFileStem(i, pstwriter::DisplayedSubject(item));
            std::vector<std::pair<std::string, std::string>> files;
            for (const std::string& type : types)
                files.emplace_back(type, (folderPath / (stem + Extension(type))).string());
            if (!writer(message, files, error))
                return false;
            for (const auto& file : files)
                written.push_back(file.second);
        }
    }
    return true;
}

} // namespace mkpst
