// pstscan reads, sweeps and loads only: it links the engines and no output library. Its write, export
// and save commands run in pstscan-output beside it (the same commands linked with the outputs, the
// mail library and the libraries beneath them), which takes over this process with the same command
// line.
#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Common.h"

namespace pstscan {

namespace {

int RunInOutputTool()
{
    const std::string tool = (QCoreApplication::applicationDirPath() + QStringLiteral("/pstscan-output")).toStdString();
    // The command line as it was given, byte for byte.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    std::vector<std::string> args;
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = cmdline.readAll();
        for (const QByteArray& arg : bytes.split('\0'))
            args.emplace_back(arg.constData(), static_cast<size_t>(arg.size()));
        if (!args.empty() && args.back().empty() && bytes.endsWith('\0'))
            args.pop_back();
    }
    if (args.empty()) {
        std::fprintf(stderr, "pstscan: the command line cannot be read\n");
        return 1;
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(tool.c_str(), argv.data());
    std::fprintf(stderr, "pstscan: %s: %s\n", tool.c_str(), std::strerror(errno));
    return 127;
}

} // namespace

int Write(const Options&)
{
    return RunInOutputTool();
}

int Export(const Options&)
{
    return RunInOutputTool();
}

int Save(const toolcli::ToolCommandLine&)
{
    return RunInOutputTool();
}

} // namespace pstscan
