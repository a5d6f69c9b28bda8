// Fuzz target of the IMAP response reader: the input is what a server sends on a connection. The
// first byte sets the size of the pieces the bytes arrive in (as a network delivers them), the rest
// is fed to the reader; each whole response is filed as the command "Q1" files it (under a small bound on a response's size) and every parser
// of a command's answer reads the lot. Besides the sanitizers, the target checks that no response
// passes the reader's bound or holds more than was sent, that the pieces do not change the
// responses, and that the tokens hold no more than their response.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ImapConnection.h"
#include "ImapResponse.h"

namespace {

// A bound far below the reader's own, so that inputs of the fuzzer's length reach it.
constexpr size_t kBound = 4096;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::string> Responses(std::string_view bytes, size_t piece)
{
    imap::ResponseReader reader(kBound);
    std::vector<std::string> out;
    std::string response;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        reader.Feed(bytes.substr(at, piece));
        imap::ResponseReader::Result r;
        while ((r = reader.Take(response)) == imap::ResponseReader::Result::Response) {
            Require(response.size() <= kBound && response.size() <= bytes.size());
            out.push_back(std::move(response));
        }
        if (r == imap::ResponseReader::Result::TooLarge)
            break;
        Require(reader.Held() <= std::min(bytes.size(), kBound + piece));
    }
    return out;
}

void ParseAll(const imap::Response& response)
{
    (void)imap::ParseCapabilities(response);
    (void)imap::ParseNamespace(response);
    (void)imap::ParseListDelimiter(response);
    (void)imap::ParseListedNames(response);
    (void)imap::ParseStatusMessages(response);
    (void)imap::ParseSelect(response);
    (void)imap::ParseSearch(response);
    for (const auto& [id, uid] : imap::ParseMessageIds(response))
        Require(!id.empty());
    if (const auto body = imap::ParseFetchedBody(response))
        Require(body->size() <= kBound);
    if (const auto v = imap::CodeValues(response.text, "APPENDUID"); v.size() == 2)
        if (const auto uids = imap::ParseUidSet(v[1], 512))
            Require(!uids->empty() && uids->size() <= 512);
    (void)imap::HasCode(response.text, "TOOBIG");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = static_cast<size_t>(data[0] % 32) + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> responses = Responses(bytes, piece);
    Require(responses == Responses(bytes, bytes.size() + 1));

    imap::Response response;
    for (const std::string& line : responses) {
        size_t tokenBytes = 0;
        for (const imap::Token& t : imap::Tokenize(line))
            tokenBytes += t.value.size();
        Require(tokenBytes <= line.size());
        if (imap::AddToResponse(line, "Q1", response) == imap::ResponseKind::Tagged) {
            ParseAll(response);
            response = {};
        }
    }
    ParseAll(response);
    return 0;
}
