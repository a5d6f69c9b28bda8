#include "MsgWriter.h"

namespace msgfile {

namespace {
bool NotYet(std::string& error)
{
    error = "Saving items as files is not available yet.";
    return false;
}
} // namespace

bool WriteMsg(const pstwriter::Message&, const std::string&, const MsgOptions&, std::string& error)
{
    return NotYet(error);
}
bool WriteRtf(const pstwriter::Message&, const std::string&, std::string& error) { return NotYet(error); }
bool WriteHtml(const pstwriter::Message&, const std::string&, std::string& error) { return NotYet(error); }
bool WriteMime(const pstwriter::Message&, const std::string&, MimeCharset, std::string& error)
{
    return NotYet(error);
}

} // namespace msgfile
