/*
 * Builds stores and the messages, recipients and attachments that go into them, and asks the shell
 * which external readers are installed. NewStore is the one helper here that creates a store.
 * Mail, To and ByValue only fill structs with numbered properties, so a test can add or replace
 * properties before handing them over.
 */
#pragma once
// Helpers of the writer tests: a scratch folder per test, store creation with checked errors,
// message building, and the independent readers (pffinfo, pffexport, readpst) run on a file.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "FileContents.h"
#include "PstStore.h"
#include "RunCommand.h"
#include "TestTemp.h"

namespace writertest {

namespace fs = std::filesystem;

// A fresh folder per test, removed with the object.
using testsupport::ScratchDir;

using testsupport::FileBytes;
using testsupport::FileText;

using testsupport::RunCommand;

// The exit status of the shell's own lookup is the whole answer, so its printed path is thrown
// away. The name is pasted in unquoted: pass a bare program name.
inline bool HaveTool(const std::string& tool) { return RunCommand("command -v " + tool + " >/dev/null") == 0; }
// The independent readers the stores are checked with.
inline bool Oracles() { return HaveTool("pffinfo") && HaveTool("pffexport") && HaveTool("readpst"); }

using testsupport::Quote;

inline std::unique_ptr<pstwriter::PstStore> NewStore(const fs::path& path,
                                                     pstwriter::Format format = pstwriter::Format::Unicode,
                                                     pstwriter::Crypt crypt = pstwriter::Crypt::Permute,
                                                     uint32_t ansiCodePage = 1252)
{
    pstwriter::StoreOptions o;
    o.format = format;
    o.crypt = crypt;
    o.ansiCodePage = ansiCodePage;
    std::string error;
    auto store = pstwriter::PstStore::Create(path.string(), o, error);
    // gtest's ASSERT macros need a function returning void, so a failed creation is only recorded
    // here. The caller still gets the null pointer and must check it before use.
    EXPECT_TRUE(store) << error;
    return store;
}

inline pstwriter::Message Mail(const std::u16string& subject, const std::u16string& body)
{
    using pstwriter::Property;
    pstwriter::Message m;
    m.props.push_back(Property::Unicode(0x001A, u"IPM.Note"));
    m.props.push_back(Property::Unicode(0x0037, subject));
    m.props.push_back(Property::Unicode(0x1000, body));
    m.props.push_back(Property::Int32(0x0E07, 1)); // read
    m.props.push_back(Property::Time(0x0E06, 0x01D9A1B2C3D4E5F6ull));
    m.props.push_back(Property::Unicode(0x0C1A, u"Sender Name"));
    m.props.push_back(Property::Unicode(0x0042, u"Sender Name"));
    return m;
}

// The address type is fixed, so the address is expected to be an internet mail address.
inline pstwriter::Recipient To(const std::u16string& name, const std::u16string& address)
{
    using pstwriter::Property;
    pstwriter::Recipient r;
    r.props.push_back(Property::Int32(0x0C15, 1)); // MAPI_TO
    r.props.push_back(Property::Unicode(0x3001, name));
    r.props.push_back(Property::Unicode(0x3003, address));
    r.props.push_back(Property::Unicode(0x3002, u"SMTP"));
    return r;
}

// The bytes are taken by value and moved on, so a caller passing a temporary pays for no copy.
inline pstwriter::Attachment ByValue(const std::u16string& name, std::vector<uint8_t> data)
{
    using pstwriter::Property;
    pstwriter::Attachment a;
    a.props.push_back(Property::Unicode(0x3704, name));
    a.props.push_back(Property::Unicode(0x3707, name));
    a.props.push_back(Property::Int32(0x3705, 1));
    a.data = std::move(data);
    return a;
}

} // namespace writertest
