// save: the options and the usage of the command, which main.cpp reads before Save.cpp saves.
#include "Common.h"

#include <cstdio>

namespace pstscan {

namespace {

using toolcli::Arity;

// ReadSaveOptions and ReadSaveNumbers in Save.cpp look the values up by these same names, so a
// rename must be made in both places. The entries without an arity are the ones read there as
// plain switches. Ranges are checked there too, not here.
constexpr toolcli::OptionSpec kSaveOptionSpecs[] = {
    {"json"},
    {"advance"},
    {"empty-deleted"},
    {"empty-junk"},
    {"old-windows"},
    {"dest", Arity::OneValue},
    {"imap-url", Arity::OneValue},
    {"ca-file", Arity::OneValue},
    {"user", Arity::OneValue},
    {"password-fd", Arity::OneValue},
    {"format", Arity::OneValue},
    {"naming", Arity::OneValue},
    {"compact", Arity::OneValue},
    {"split-size", Arity::OneValue},
    {"split-dates", Arity::TwoValues},
    {"split-months", Arity::OneValue},
    {"addresses", Arity::OneValue},
    {"uncheck", Arity::OneValue},
    {"outlook-version", Arity::OneValue},
    {"stop-after", Arity::OneValue},
};

} // namespace

// Returns the exit code so that a caller can print and leave in one statement; stderr keeps stdout
// free for the report.
int SaveUsage()
{
    std::fprintf(stderr,
                 "usage: pstscan save FILE --dest DIR [--advance] [--format 6|14|15|7..13] [--compact 1071|1073|1074|1076]\n"
                 "                 [--naming 0..7] [--old-windows (with --format 12)]\n"
                 "                 [--imap-url imaps://HOST[:PORT] --user MAILID --password-fd N [--ca-file PEM] (with --format 16)]\n"
                 "                 [--empty-deleted] [--empty-junk] [--split-size BYTES[K|M|G]]\n"
                 "                 [--split-dates FROM TO (YYYY-MM-DD)] [--split-months N] [--addresses A,B,...]\n"
                 "                 [--uncheck FOLDER]... [--outlook-version V] [--stop-after N] [--json]\n");
    return 2;
}

// The array has static storage, so the span stays valid for the whole run.
std::span<const toolcli::OptionSpec> SaveOptionSpecs() { return kSaveOptionSpecs; }

} // namespace pstscan
